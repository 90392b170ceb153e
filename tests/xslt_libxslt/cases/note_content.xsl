<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output method="xml" omit-xml-declaration="yes"/>
<xsl:template match="/"><r><xsl:apply-templates select="//note"/></r></xsl:template>
<xsl:template match="note"><n><xsl:apply-templates/></n></xsl:template>
</xsl:stylesheet>
