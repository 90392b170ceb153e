<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output encoding="US-ASCII"/>
<xsl:template match="/"><out><xsl:for-each select="//title"><t v="{.}"><xsl:apply-templates/></t></xsl:for-each></out></xsl:template>
</xsl:stylesheet>
