<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output indent="yes" omit-xml-declaration="yes"/>
<xsl:template match="/"><out><group><xsl:for-each select="//book"><b id="{@id}"/></xsl:for-each></group></out></xsl:template>
</xsl:stylesheet>
